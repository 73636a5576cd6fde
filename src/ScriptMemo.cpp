#include "ScriptMemo.h"
