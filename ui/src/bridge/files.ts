import type { Commands } from './commands';
import { commands } from './commands';
import { hasShellBridge } from './shell';

export interface FileOps {
  /** The chosen folder, or null when none was chosen (or without the shell). */
  chooseFolder(): Promise<string | null>;
  /**
   * Lets the user save a text file. With the shell: the native save dialog,
   * then save_exported_spec; answers the path written, or null when the dialog
   * was cancelled. Without it: a browser download; answers the name.
   */
  saveTextFile(suggestedName: string, content: string): Promise<string | null>;
}

export function createFileOps(
  api: Pick<Commands, 'dialogOpen' | 'dialogSave' | 'saveExportedSpec'>,
  hasShell: () => boolean = hasShellBridge,
  download: (name: string, content: string) => void = browserDownload,
): FileOps {
  return {
    async chooseFolder() {
      if (!hasShell()) return null;
      const chosen = await api.dialogOpen({ directory: true, multiple: false });
      return typeof chosen === 'string' ? chosen : null;
    },
    async saveTextFile(suggestedName, content) {
      if (!hasShell()) {
        download(suggestedName, content);
        return suggestedName;
      }
      const path = await api.dialogSave(suggestedName);
      if (typeof path !== 'string' || path === '') return null;
      return api.saveExportedSpec(path, content);
    },
  };
}

function browserDownload(name: string, content: string): void {
  const blob = new Blob([content], { type: 'text/plain;charset=utf-8' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export const files: FileOps = createFileOps(commands);
export const { chooseFolder, saveTextFile } = files;
