// The few X11 calls that Qt has no API for, in one place: the connection, atoms
// and reading a window's 32-bit properties.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

namespace X11 {

// The X connection, or null on other platforms (offscreen, Wayland).
xcb_connection_t *connection();

xcb_atom_t atom(xcb_connection_t *connection, const char *name);

// The values of a 32-bit property of the given type, or none when the window
// has no such property.
std::vector<uint32_t> property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t name,
                               xcb_atom_t type);

} // namespace X11
