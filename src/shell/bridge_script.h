#pragma once
// The script injected at document start into the top frame of our own
// pages. It defines window.__HARBINET_IPC__, the page's way to the shell:
//
//   const ipc = window.__HARBINET_IPC__;          // absent in a plain browser
//   await ipc.invoke('get_settings');             // result, or rejects with
//                                                 // the error value as sent
//   const ch = new ipc.Channel((msg) => ...);     // per-call channel:
//   await ipc.invoke('run_benchmark', { config, onProgress: ch });
//   const unlisten = await ipc.listen('harbinet://proxy-entry', (payload) => ...);
//   await unlisten();
//   await ipc.invoke('dialog:save', { defaultPath: 'report.md' });  // path or null
//
// A long answer comes as a ticket that invoke() redeems by fetching the
// text from our own scheme (answer_store.h); the caller sees no difference.
//
// Channel messages and events arrive through ipc.receive(batch), which the
// shell calls with a JSON text (see bridge.h); handlers run in order, and a
// handler that throws does not stop the others.
#include <string>
#include <string_view>

namespace harbinet::shell {

// The script with this process's bridge token in it.
std::string bridge_script(std::string_view token);

}  // namespace harbinet::shell
