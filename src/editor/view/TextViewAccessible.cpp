// Screen reader access to the text view.
#include "TextViewAccessible.h"

#include "TextView.h"

namespace TextViewAccessibility {

void attach(TextView &view)
{
    Q_UNUSED(view);
}

} // namespace TextViewAccessibility
