import { Plus, Trash2 } from 'lucide-react';
import type { KeyValueItem } from '../../model/types';
import { addItem, removeItem, updateItem } from '../../model/editor';
import { btn, btnGhost, input } from './styles';

export interface KeyValueEditorProps {
  items: readonly KeyValueItem[];
  /** Receives the whole new list on every change. */
  onChange: (items: KeyValueItem[]) => void;
  keyPlaceholder: string;
  valuePlaceholder: string;
  addLabel: string;
  /**
   * Prefix of the rows' test hooks: `${prefix}-enabled-0`, `${prefix}-key-0`,
   * `${prefix}-value-0`, `${prefix}-remove-0` and `${prefix}-add-row`.
   */
  testId: string;
}

/** Rows of enabled / key / value with a remove button each, and "Add Row" below. */
export function KeyValueEditor({ items, onChange, keyPlaceholder, valuePlaceholder, addLabel, testId }: KeyValueEditorProps) {
  const rows = items ?? [];
  return (
    <div className="flex flex-col gap-1.5">
      {rows.map((item, i) => (
        <div key={i} className="flex items-center gap-1.5">
          <input
            type="checkbox"
            data-testid={`${testId}-enabled-${i}`}
            aria-label={item.key || keyPlaceholder}
            checked={item.enabled}
            onChange={(e) => onChange(updateItem(rows, i, { enabled: e.target.checked }))}
            className="h-3.5 w-3.5 shrink-0 accent-indigo-500"
          />
          <input
            data-testid={`${testId}-key-${i}`}
            value={item.key}
            placeholder={keyPlaceholder}
            spellCheck={false}
            onChange={(e) => onChange(updateItem(rows, i, { key: e.target.value }))}
            className={input + ' min-w-0 flex-[2] font-mono' + (item.enabled ? '' : ' opacity-60')}
          />
          <input
            data-testid={`${testId}-value-${i}`}
            value={item.value}
            placeholder={valuePlaceholder}
            spellCheck={false}
            onChange={(e) => onChange(updateItem(rows, i, { value: e.target.value }))}
            className={input + ' min-w-0 flex-[3] font-mono' + (item.enabled ? '' : ' opacity-60')}
          />
          <button
            type="button"
            data-testid={`${testId}-remove-${i}`}
            aria-label="Remove row"
            title="Remove row"
            onClick={() => onChange(removeItem(rows, i))}
            className={btnGhost + ' h-8 w-8 shrink-0 hover:text-rose-400'}
          >
            <Trash2 size={14} aria-hidden />
          </button>
        </div>
      ))}
      <div>
        <button type="button" data-testid={`${testId}-add-row`} onClick={() => onChange(addItem(rows))} className={btn}>
          <Plus size={14} aria-hidden />
          {addLabel}
        </button>
      </div>
    </div>
  );
}
