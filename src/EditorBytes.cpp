#include "EditorBytes.h"
