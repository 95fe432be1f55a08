export type DialogKind = 'environments' | 'import' | 'export' | 'settings' | 'code';
/** Open dialogs, at most one of each kind; the export dialog remembers its collection. */
export type OpenDialogs = Partial<Record<DialogKind, { collectionId?: string }>>;

export interface DialogLayerProps {
  open: OpenDialogs;
  onClose: (kind: DialogKind) => void;
}

/**
 * Draws the open dialogs over the window. Each dialog is created when opened
 * and discarded, with its draft, when closed. The dialogs themselves are added
 * here as they are built; until then an open slot draws nothing.
 */
export function DialogLayer(_props: DialogLayerProps) {
  return null;
}
