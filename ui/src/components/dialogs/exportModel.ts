// The export dialog's choices and its generation, which regenerates on every
// change of collection, format or mask flag and shows only the newest answer.
import type { DictKey } from '../../i18n';
import type { CollectionFile, ExportFormat, ExportedSpec } from '../../model/types';
import { errorText } from '../../bridge/errors';
import { createStateStore } from '../../model/stateStore';

export const EXPORT_FORMATS: readonly { format: ExportFormat; label: DictKey }[] = [
  { format: 'markdown', label: 'exportFormatMarkdown' },
  { format: 'postman_v21', label: 'exportFormatPostman' },
  { format: 'open_api30', label: 'exportFormatOpenApi' },
];

/** The collection shown first: the one the dialog opened for, else the first, else none. */
export function initialExportCollection(
  collections: readonly CollectionFile[],
  openedFor: string | undefined,
): string | null {
  if (openedFor !== undefined && collections.some((c) => c.id === openedFor)) return openedFor;
  return collections[0]?.id ?? null;
}

/** "Starter API (2)". */
export function collectionOptionLabel(collection: CollectionFile): string {
  return `${collection.name} (${collection.requests.length})`;
}

export interface ExportRequest {
  collectionId: string;
  format: ExportFormat;
  maskSecrets: boolean;
}

export interface GenerationState {
  result: ExportedSpec | null;
  error: string | null;
  generating: boolean;
}

export const initialGeneration: GenerationState = { result: null, error: null, generating: false };

export type ExportSpec = (collectionId: string, format: ExportFormat, maskSecrets: boolean) => Promise<ExportedSpec>;

/** Copy and save act on a result of the current choice only. */
export function canUseResult(state: GenerationState): boolean {
  return state.result !== null && !state.generating;
}

/**
 * Generates exports one after another as the choices change. An answer
 * (or failure) that arrives after a newer generation has started is dropped,
 * so the body always shows the newest choice.
 */
export function createExportGenerator(exportSpec: ExportSpec) {
  const store = createStateStore(initialGeneration);
  const { set } = store;
  let latest = 0;

  const generate = async (request: ExportRequest) => {
    const ticket = ++latest;
    set({ generating: true, error: null });
    try {
      const result = await exportSpec(request.collectionId, request.format, request.maskSecrets);
      if (ticket === latest) set({ result, generating: false });
    } catch (e) {
      // The earlier result belongs to another choice: it must not be copied
      // or saved as this one.
      if (ticket === latest) set({ result: null, error: errorText(e), generating: false });
    }
  };

  return {
    getState: store.getState,
    subscribe: store.subscribe,
    generate,
  };
}

export type ExportGenerator = ReturnType<typeof createExportGenerator>;
