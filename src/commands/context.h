#pragma once
// What a command reaches besides its JSON arguments.
namespace harbinet {

class AppState;
class Runtime;
class EventSink;

struct CommandContext {
  AppState* state = nullptr;    // the shell's managed state; null until set-up registers it
  Runtime* runtime = nullptr;   // where the asynchronous commands run
  EventSink* events = nullptr;  // the application handle's global events
};

}  // namespace harbinet
