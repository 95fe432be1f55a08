import { Fragment, useRef, type ReactNode } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';

export interface LiveLogListProps<T extends { id: string }> {
  /** Newest first. */
  items: readonly T[];
  /** Every row has this height, so nothing is measured. */
  rowHeight: number;
  overscan: number;
  testId: string;
  emptyTestId: string;
  emptyText: string;
  /** One row, placed by itself at `start` (absolute, `rowHeight` high). */
  renderRow: (item: T, index: number, start: number) => ReactNode;
}

/**
 * The virtual list of a live log (captured requests, stream frames). The
 * element tells the window tests how many rows it holds and which is on top.
 */
export function LiveLogList<T extends { id: string }>(props: LiveLogListProps<T>) {
  const { items, rowHeight } = props;
  const parentRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => parentRef.current,
    estimateSize: () => rowHeight,
    overscan: props.overscan,
  });
  return (
    <div
      ref={parentRef}
      data-testid={props.testId}
      data-count={items.length}
      data-top-id={items[0]?.id ?? ''}
      className="relative min-h-0 flex-1 overflow-auto [contain:strict]"
    >
      {items.length === 0 ? (
        <div data-testid={props.emptyTestId} className="flex h-full items-center justify-center text-xs text-slate-500">
          {props.emptyText}
        </div>
      ) : (
        <div style={{ height: virtualizer.getTotalSize(), position: 'relative', width: '100%' }}>
          {/* Under load every row shows another item at each flush: keying the
              rows by their place lets each one keep its elements and change
              only its text, which costs far less than new rows. */}
          {virtualizer.getVirtualItems().map((row) => (
            <Fragment key={row.index}>{props.renderRow(items[row.index], row.index, row.start)}</Fragment>
          ))}
        </div>
      )}
    </div>
  );
}
