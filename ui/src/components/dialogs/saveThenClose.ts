// How a dialog with a private draft saves: busy while the save runs, closed
// after a save that took, and left open with its draft (and ready again)
// after one that did not or that failed.

export interface SaveSteps {
  setSaving(saving: boolean): void;
  close(): void;
}

/** Runs the save; a failure still goes to the caller once the dialog is ready again. */
export async function saveThenClose(save: () => Promise<boolean>, steps: SaveSteps): Promise<void> {
  steps.setSaving(true);
  let saved = false;
  try {
    saved = await save();
  } finally {
    if (saved) steps.close();
    else steps.setSaving(false);
  }
}
