// The browser preview: where the page runs without the desktop shell, it
// answers its own commands.
import { emitPreviewEvent, setPreviewBackend } from '../bridge/shell';
import { createPreviewBackend } from './backend';
import { browserClock } from './send';

/** Makes the bridge answer every command from the page's own simulation. */
export function installPreview(): void {
  setPreviewBackend(createPreviewBackend({ clock: browserClock, emit: emitPreviewEvent }));
}
