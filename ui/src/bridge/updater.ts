// The desktop shell's signed updater, and the restart that follows an
// install. Only the shell answers these; without it every call rejects.
//
//   const update = await checkForUpdate({ timeout: 15000 });
//   if (update) {
//     await update.downloadAndInstall((e) => { ... });   // Started, Progress..., Finished
//     await relaunch();
//   }
import { Channel, invoke } from './shell';

/** What a download reports, in this order: Started, a Progress per piece, Finished. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** The shell's answer to "updater:check" when a newer release exists. */
interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string;
}

/** One channel message as a typed event; null for anything else. */
function toDownloadEvent(message: unknown): DownloadEvent | null {
  if (!message || typeof message !== 'object') return null;
  const { event, data } = message as { event?: unknown; data?: unknown };
  const fields = data && typeof data === 'object' ? (data as Record<string, unknown>) : {};
  switch (event) {
    case 'Started': {
      const length = fields.contentLength;
      return { event, data: { contentLength: typeof length === 'number' ? length : null } };
    }
    case 'Progress': {
      const chunk = fields.chunkLength;
      return typeof chunk === 'number' ? { event, data: { chunkLength: chunk } } : null;
    }
    case 'Finished':
      return { event };
    default:
      return null;
  }
}

/** A newer release the shell has found and keeps until it is installed. */
export class Update {
  readonly version: string;
  readonly currentVersion: string;
  /** The release's publication date as the manifest gives it, or null. */
  readonly date: string | null;
  /** The release notes ("" when there are none). */
  readonly body: string;
  private readonly rid: number;

  constructor(found: UpdateMetadata) {
    this.rid = found.rid;
    this.version = found.version;
    this.currentVersion = found.currentVersion;
    this.date = found.date ?? null;
    this.body = found.body ?? '';
  }

  /**
   * Downloads the release, checks its signature and puts it in place of the
   * running program; resolves once it is installed. Rejects with the shell's
   * text when anything fails (nothing is installed then).
   */
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = new Channel<unknown>((message) => {
      const event = toDownloadEvent(message);
      if (event) onEvent?.(event);
    });
    try {
      await invoke<null>('updater:download_and_install', { rid: this.rid, onEvent: channel });
    } finally {
      channel.close();
    }
  }
}

/** Asks the shell for a newer release; null when this build is up to date. */
export async function checkForUpdate(options?: { timeout?: number }): Promise<Update | null> {
  const args: Record<string, unknown> = {};
  if (options?.timeout !== undefined) args.timeout = options.timeout;
  const found = await invoke<UpdateMetadata | null>('updater:check', args);
  return found ? new Update(found) : null;
}

/** Ends the program and starts it anew (after an install). */
export async function relaunch(): Promise<void> {
  await invoke<null>('process:restart', {});
}
