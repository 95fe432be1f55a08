import type { Dictionary } from '../../i18n';
import type { WorkbenchView } from '../../state/useWorkbench';

export interface SidebarProps {
  t: Dictionary;
  view: WorkbenchView;
  onImport: () => void;
  onExport: (collectionId: string) => void;
}

/** The 272 px column: collections or history, and the workspace folder. */
export function Sidebar(_props: SidebarProps) {
  return <aside className="flex w-[272px] shrink-0 flex-col overflow-y-auto border-r border-slate-800 bg-slate-900" />;
}
