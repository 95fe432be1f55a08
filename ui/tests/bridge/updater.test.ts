import { describe, expect, it } from 'vitest';
import { checkForUpdate, relaunch, type DownloadEvent } from '../../src/bridge/updater';
import { deliver, installShell, resetShellAroundEachTest, shellGlobals as g, type Posted } from '../support/fakeShell';

const channelOf = (msg: Posted) => (msg.args.onEvent as { __channel: number }).__channel;

const found = { rid: 4, currentVersion: '0.2.1', version: '0.3.0', date: '2025-01-31T12:00:00Z', body: 'Faster proxy' };

/** A shell that finds `found` and, for the install, sends `messages` on the channel before answering `answer`. */
function updatingShell(messages: unknown[], answer: unknown) {
  return installShell((msg) => {
    if (msg.cmd === 'updater:check') return { ok: true, value: found };
    if (msg.cmd === 'updater:download_and_install') {
      for (const message of messages) deliver({ kind: 'channel', id: channelOf(msg), message });
    }
    return answer;
  });
}

resetShellAroundEachTest();

describe('checkForUpdate', () => {
  it('answers null when up to date and passes the time-out only when given', async () => {
    const posted = installShell(() => ({ ok: true, value: null }));
    await expect(checkForUpdate()).resolves.toBeNull();
    await expect(checkForUpdate({ timeout: 15000 })).resolves.toBeNull();
    expect(posted).toEqual([
      { cmd: 'updater:check', args: {} },
      { cmd: 'updater:check', args: { timeout: 15000 } },
    ]);
  });

  it('describes the update found', async () => {
    installShell(() => ({ ok: true, value: { ...found, date: null } }));
    const update = await checkForUpdate();
    expect(update).toMatchObject({ version: '0.3.0', currentVersion: '0.2.1', date: null, body: 'Faster proxy' });
  });

  it("rejects with the shell's text", async () => {
    installShell(() => ({ ok: false, error: 'the update check failed: the server answered HTTP 500' }));
    await expect(checkForUpdate()).rejects.toBe('the update check failed: the server answered HTTP 500');
  });
});

describe('downloadAndInstall', () => {
  it('installs the update found, handing on its events in order and dropping what is not one', async () => {
    const posted = updatingShell(
      [
        { event: 'Started', data: { contentLength: 10 } },
        { event: 'Progress', data: { chunkLength: 4 } },
        { event: 'Progress', data: {} },
        'noise',
        { event: 'Unknown' },
        { event: 'Progress', data: { chunkLength: 6 } },
        { event: 'Finished' },
      ],
      { ok: true, value: null },
    );
    const update = await checkForUpdate({ timeout: 15000 });
    const got: DownloadEvent[] = [];
    await expect(update!.downloadAndInstall((e) => got.push(e))).resolves.toBeUndefined();
    expect(got).toEqual([
      { event: 'Started', data: { contentLength: 10 } },
      { event: 'Progress', data: { chunkLength: 4 } },
      { event: 'Progress', data: { chunkLength: 6 } },
      { event: 'Finished' },
    ]);
    expect(posted[1].cmd).toBe('updater:download_and_install');
    expect(posted[1].args.rid).toBe(4);
  });

  it.each([
    ['null', { contentLength: null }],
    ['absent', {}],
  ])('reports an unknown length as null (%s)', async (_label, data) => {
    updatingShell([{ event: 'Started', data }], { ok: true, value: null });
    const got: DownloadEvent[] = [];
    await (await checkForUpdate())!.downloadAndInstall((e) => got.push(e));
    expect(got).toEqual([{ event: 'Started', data: { contentLength: null } }]);
  });

  const refusal = 'the update signature does not match the downloaded file';
  it.each([
    ['installed', { ok: true, value: null }, 'resolved'],
    ['refused', { ok: false, error: refusal }, refusal],
  ])('closes the channel once the call has settled (%s)', async (_label, answer, outcome) => {
    const posted = updatingShell([{ event: 'Started', data: { contentLength: 1 } }], answer);
    const update = await checkForUpdate();
    const got: DownloadEvent[] = [];
    const done = update!.downloadAndInstall((e) => got.push(e)).then(
      () => 'resolved',
      (e: unknown) => e,
    );
    await expect(done).resolves.toBe(outcome);
    deliver({ kind: 'channel', id: channelOf(posted[1]), message: { event: 'Finished' } });
    expect(got).toEqual([{ event: 'Started', data: { contentLength: 1 } }]);
  });

  it("closes the injected IPC object's channel too", async () => {
    installShell(() => ({ ok: false, error: 'raw wire used' }));
    const natives: Array<{ onmessage: (m: unknown) => void; closed: boolean }> = [];
    g.__HARBINET_IPC__ = {
      invoke: async (cmd: string, args: Record<string, unknown>) => {
        if (cmd === 'updater:check') return found;
        const native = args.onEvent as (typeof natives)[number];
        native.onmessage({ event: 'Finished' });
        expect(native.closed).toBe(false);
        return null;
      },
      Channel: class {
        closed = false;
        constructor(public onmessage: (m: unknown) => void) {
          natives.push(this);
        }
        close() {
          this.closed = true;
        }
      },
      listen: async () => () => {},
    };
    const got: DownloadEvent[] = [];
    await (await checkForUpdate())!.downloadAndInstall((e) => got.push(e));
    expect(got).toEqual([{ event: 'Finished' }]);
    expect(natives.map((n) => n.closed)).toEqual([true]);
  });
});

describe('relaunch', () => {
  it('asks the process plugin to restart', async () => {
    const posted = installShell(() => ({ ok: true, value: null }));
    await expect(relaunch()).resolves.toBeUndefined();
    expect(posted).toEqual([{ cmd: 'process:restart', args: {} }]);
  });
});
