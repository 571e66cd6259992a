// The program side shared by the publisher programs: arguments (command,
// configuration file, publisher name, test mode), the program's trace
// component and message logging, its module in "EXTERNAL" mode, the queue,
// and either the publisher thread (push) or a pulling consumer.
#pragma once

#include <functional>
#include <string>

class PubModule;
class PubMQ;

struct PubProgramArgs {
  std::string config;
  std::string name;
  bool test = false;
};

// Reads the arguments and sets up tracing and logging; false on bad arguments.
bool pubProgramSetUp(int argc, char** argv, PubProgramArgs& args);
// Runs the publisher thread over the queue and reads the pipe until its end
// or a stop event; returns the exit status.
int pubProgramPush(const PubProgramArgs& args);
// Reads the pipe while `consume` takes the queued rows on a thread of its own.
int pubProgramPull(const PubProgramArgs& args, const std::function<void(PubModule&, PubMQ&)>& consume);
// The value of a key of the configuration file, or "".
std::string pubProgramKey(const std::string& config, const char* key);
