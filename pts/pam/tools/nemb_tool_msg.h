// The topology tools' message set "tool" (set 6) of the catalogue "nemb.cat":
// texts by message number, from the catalogue when one opens, else the
// built-in defaults. One thread; the texts are read once, on the first lookup.
#pragma once

extern "C" {
#pragma GCC visibility push(default)

// Opens the named catalogue (an empty name: "nemb.cat") and makes it the one
// in use; when it cannot be opened the one in use stays. A null name changes
// nothing. Returns the name of the catalogue in use (null when none).
const char* getmsg_nemb_tool_catfile(const char* name);
// The text of message number (1 to 22), or a bad-number text.
const char* getmsg_nemb_tool(int number);
// The built-in default text of message number, or a bad-number text.
const char* getmsg_nemb_tool_def(int number);

#pragma GCC visibility pop
}
