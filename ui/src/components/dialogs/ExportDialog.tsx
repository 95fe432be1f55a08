import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { Download } from 'lucide-react';
import type { Dictionary } from '../../i18n';
import type { CollectionFile, ExportFormat, ExportedSpec } from '../../model/types';
import { errorText } from '../../bridge/errors';
import { CheckboxField } from '../common/CheckboxField';
import { CopyButton } from '../common/CopyButton';
import { SelectBox } from '../common/SelectBox';
import { btn, btnPrimary } from '../common/styles';
import { useCopiedFlag } from '../common/useCopiedFlag';
import { DialogFrame } from './DialogFrame';
import {
  EXPORT_FORMATS,
  canUseResult,
  collectionOptionLabel,
  createExportGenerator,
  initialExportCollection,
  type ExportGenerator,
} from './exportModel';

export interface ExportDialogProps {
  t: Dictionary;
  collections: CollectionFile[];
  /** The collection the dialog was opened for. */
  collectionId?: string;
  exportSpec: (collectionId: string, format: ExportFormat, maskSecrets: boolean) => Promise<ExportedSpec>;
  saveTextFile: (suggestedName: string, content: string) => Promise<string | null>;
  writeClipboard: (text: string) => Promise<void>;
  notify: (text: string) => void;
  onClose: () => void;
}

/**
 * Shows a collection exported as Markdown, Postman v2.1 or OpenAPI 3.0,
 * generated afresh whenever the collection, the format or the mask flag
 * changes, with copy and save.
 */
export function ExportDialog(props: ExportDialogProps) {
  const { t, collections, notify } = props;
  const [collectionId, setCollectionId] = useState(() => initialExportCollection(collections, props.collectionId));
  const [format, setFormat] = useState<ExportFormat>('markdown');
  const [mask, setMask] = useState(true);
  const [copied, flashCopied] = useCopiedFlag();
  const exportRef = useRef(props.exportSpec);
  exportRef.current = props.exportSpec;
  const [generator] = useState<ExportGenerator>(() =>
    createExportGenerator((id, f, m) => exportRef.current(id, f, m)),
  );
  const gen = useSyncExternalStore(generator.subscribe, generator.getState);
  const usable = canUseResult(gen);

  useEffect(() => {
    if (collectionId === null) return;
    void generator.generate({ collectionId, format, maskSecrets: mask });
  }, [generator, collectionId, format, mask]);

  const copy = async () => {
    const result = gen.result;
    if (!result) return;
    try {
      await props.writeClipboard(result.content);
      flashCopied();
    } catch (e) {
      notify(errorText(e));
    }
  };

  const save = async () => {
    const result = gen.result;
    if (!result) return;
    try {
      const path = await props.saveTextFile(result.suggestedFilename, result.content);
      if (path !== null) notify(`${t.exportSaved}: ${path}`);
    } catch (e) {
      notify(errorText(e));
    }
  };

  return (
    <DialogFrame
      size="export"
      title={t.exportTitle}
      closeLabel={t.close}
      onClose={props.onClose}
      testId="export-dialog"
      bodyClassName="flex min-h-[360px] flex-col gap-3 p-4"
      footer={
        <>
          <button type="button" data-testid="export-close" onClick={props.onClose} className={btn}>
            {t.close}
          </button>
          <CopyButton
            testId="export-copy"
            copied={copied}
            label={t.exportCopy}
            copiedLabel={t.copied}
            disabled={!usable}
            onClick={() => void copy()}
          />
          <button
            type="button"
            data-testid="export-save"
            disabled={!usable}
            onClick={() => void save()}
            className={btnPrimary}
          >
            <Download size={14} aria-hidden />
            {t.exportSaveFile}
          </button>
        </>
      }
    >
      <div className="flex flex-wrap items-center gap-2">
        <SelectBox
          data-testid="export-collection"
          aria-label={t.collections}
          value={collectionId ?? ''}
          onChange={(e) => setCollectionId(e.target.value)}
          boxClassName="min-w-0 flex-1 basis-56"
        >
          {collections.map((c) => (
            <option key={c.id} value={c.id}>
              {collectionOptionLabel(c)}
            </option>
          ))}
        </SelectBox>
        <div className="inline-flex shrink-0 rounded-md border border-slate-800 bg-slate-950 p-0.5" role="group">
          {EXPORT_FORMATS.map(({ format: f, label }) => {
            const current = f === format;
            return (
              <button
                key={f}
                type="button"
                data-testid={`export-format-${f}`}
                aria-pressed={current}
                onClick={() => setFormat(f)}
                className={
                  'inline-flex h-7 items-center rounded px-2.5 text-xs transition-colors duration-150 ' +
                  (current ? 'bg-indigo-600 font-medium text-white' : 'text-slate-400 hover:text-slate-100')
                }
              >
                {t[label]}
              </button>
            );
          })}
        </div>
      </div>

      <div className="flex items-center gap-3">
        <CheckboxField testId="export-mask" checked={mask} onChange={setMask}>
          {t.exportMaskSecrets}
        </CheckboxField>
        <span
          data-testid="export-filename"
          className="ml-auto min-w-0 truncate font-mono text-[11px] text-slate-500"
          title={gen.result?.suggestedFilename}
        >
          {gen.result?.suggestedFilename ?? ''}
        </span>
      </div>

      <div
        data-testid="export-body"
        className="min-h-0 flex-1 overflow-auto rounded-lg border border-slate-800 bg-slate-950 p-3"
      >
        {gen.generating ? (
          <div className="text-xs text-slate-500">Generating...</div>
        ) : gen.error !== null ? (
          <div data-testid="export-error" className="whitespace-pre-wrap break-words text-xs text-rose-400">
            {gen.error}
          </div>
        ) : gen.result ? (
          <pre
            data-testid="export-content"
            className="m-0 whitespace-pre-wrap break-words font-mono text-xs leading-relaxed text-slate-200"
          >
            {gen.result.content}
          </pre>
        ) : null}
      </div>
    </DialogFrame>
  );
}
