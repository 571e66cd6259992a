// IBoolean: the engine's truth value, a plain integer (0 false, else true).
// Flag members and parameters of this type begin with f.
#pragma once

typedef int IBoolean;
