# cmake -DIN=<file> -DOUT=<file> -P crlf.cmake: a copy with CR LF line ends
# (the message compiler ends each message text as its input's lines end).
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
