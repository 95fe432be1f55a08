// The shell's side of the page wire for bridge tests: a script-message
// handler that records every post and answers through `reply`, and the
// page's receiving end for channel messages and events.
import { afterEach, beforeEach } from 'vitest';

export type Posted = { cmd: string; args: Record<string, unknown> };
type ShellGlobals = {
  webkit?: unknown;
  __harbinet?: { deliver(d: unknown): void };
  __HARBINET_IPC__?: unknown;
};
export const shellGlobals = globalThis as unknown as ShellGlobals;

/** Installs the handler; a reply that throws becomes a rejected post. */
export function installShell(reply: (msg: Posted) => unknown): Posted[] {
  const posted: Posted[] = [];
  shellGlobals.webkit = {
    messageHandlers: {
      harbinet: {
        postMessage: (msg: Posted) => {
          posted.push(msg);
          try {
            return Promise.resolve(reply(msg));
          } catch (e) {
            return Promise.reject(e);
          }
        },
      },
    },
  };
  return posted;
}

/** Hands a delivery to the page as the shell would. */
export const deliver = (d: unknown) => shellGlobals.__harbinet!.deliver(d);

function removeShell() {
  delete shellGlobals.webkit;
  delete shellGlobals.__HARBINET_IPC__;
}

/** Every test of the calling file starts and ends without a shell. */
export function resetShellAroundEachTest(before: () => void = () => {}) {
  beforeEach(() => {
    removeShell();
    before();
  });
  afterEach(removeShell);
}
