// The import dialog's rule: import the pasted text as a cURL command or as a
// spec document; the dialog closes only when the import took.

/** Both import buttons wait for a text that is not blank, and for the last import to end. */
export function canImport(text: string, busy: boolean): boolean {
  return !busy && text.trim() !== '';
}

export interface ImportSteps {
  setBusy(busy: boolean): void;
  close(): void;
}

/**
 * Runs one import (the store's importCurl or importSpec, which report their
 * own failures): busy while it runs, closing on success, and staying open
 * with the text on failure.
 */
export async function runImport(
  action: (text: string) => Promise<boolean>,
  text: string,
  steps: ImportSteps,
): Promise<boolean> {
  steps.setBusy(true);
  let done = false;
  try {
    done = await action(text);
  } catch {
    done = false;
  }
  if (done) steps.close();
  steps.setBusy(false);
  return done;
}
