import { useState } from 'react';
import { FileInput, Terminal } from 'lucide-react';
import type { Dictionary } from '../../i18n';
import { btn, btnPrimary, textarea } from '../common/styles';
import { DialogFrame } from './DialogFrame';
import { canImport, runImport } from './importModel';

export interface ImportDialogProps {
  t: Dictionary;
  /** Parses a cURL command into the draft; true on success. */
  onImportCurl: (text: string) => Promise<boolean>;
  /** Imports a Postman or OpenAPI document as a new collection; true on success. */
  onImportSpec: (text: string) => Promise<boolean>;
  onClose: () => void;
}

/** Pastes a cURL command or a spec document; closes once the import took. */
export function ImportDialog({ t, onImportCurl, onImportSpec, onClose }: ImportDialogProps) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const ready = canImport(text, busy);
  const run = (action: (text: string) => Promise<boolean>) => void runImport(action, text, { setBusy, close: onClose });

  return (
    <DialogFrame
      size="import"
      title={t.importTitle}
      closeLabel={t.close}
      onClose={onClose}
      testId="import-dialog"
      footer={
        <>
          <button type="button" data-testid="import-cancel" onClick={onClose} className={btn}>
            {t.cancel}
          </button>
          <button
            type="button"
            data-testid="import-curl"
            disabled={!ready}
            onClick={() => run(onImportCurl)}
            className={btn}
          >
            <Terminal size={14} aria-hidden />
            {t.importAsCurl}
          </button>
          <button
            type="button"
            data-testid="import-spec"
            disabled={!ready}
            onClick={() => run(onImportSpec)}
            className={btnPrimary}
          >
            <FileInput size={14} aria-hidden />
            {t.importAsSpec}
          </button>
        </>
      }
    >
      <textarea
        data-testid="import-text"
        rows={12}
        value={text}
        placeholder={t.importPlaceholder}
        spellCheck={false}
        onChange={(e) => setText(e.target.value)}
        className={textarea + ' block w-full resize-y leading-relaxed'}
      />
    </DialogFrame>
  );
}
