// Script steps of the fake daemon that build command groups field by field,
// and the decoding of the response packets the RM sends back.
#pragma once

#include <istream>
#include <string>
#include <vector>

// True when op is one of these steps; *pOut is then a message to send, or
// empty.
bool rmcdRequestStep(const std::string& op, std::istream& in, std::vector<unsigned char>* pOut);
// " el=ID:TEXT ..." or " err=TEXT" for the response packet at p of length bytes.
std::string rmcdDescribeResponse(const unsigned char* p, size_t length);
