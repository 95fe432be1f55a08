// Class names shared by the views, so controls look alike in every mode and
// theme (the theme tokens live in styles.css).
export const btn =
  'inline-flex h-8 items-center justify-center gap-1.5 rounded-md border border-slate-800 bg-slate-900 px-2.5 ' +
  'text-xs text-slate-300 transition-colors duration-150 hover:border-slate-700 hover:text-slate-100 ' +
  'disabled:cursor-not-allowed disabled:opacity-50';
export const btnPrimary =
  'inline-flex h-8 items-center justify-center gap-1.5 rounded-md bg-indigo-600 px-3 text-xs font-medium ' +
  'text-white transition-colors duration-150 hover:bg-indigo-500 disabled:cursor-not-allowed disabled:opacity-60';
export const btnDanger =
  'inline-flex h-8 items-center justify-center gap-1.5 rounded-md border border-rose-500/40 bg-rose-950 px-3 ' +
  'text-xs font-medium text-rose-300 transition-colors duration-150 hover:border-rose-500 ' +
  'disabled:cursor-not-allowed disabled:opacity-60';
export const btnGhost =
  'inline-flex h-7 items-center justify-center gap-1 rounded-md px-1.5 text-xs text-slate-400 ' +
  'transition-colors duration-150 hover:bg-slate-800 hover:text-slate-100 disabled:opacity-50';
export const input =
  'h-8 rounded-md border border-slate-800 bg-slate-950 px-2 text-xs text-slate-200 outline-none ' +
  'placeholder:text-slate-500 focus:border-indigo-500 aria-invalid:border-rose-500';
export const textarea =
  'rounded-md border border-slate-800 bg-slate-950 p-2 font-mono text-xs text-slate-200 outline-none ' +
  'placeholder:text-slate-500 focus:border-indigo-500';
export const select =
  'h-8 rounded-md border border-slate-800 bg-slate-950 px-2 text-xs text-slate-200 outline-none focus:border-indigo-500';
export const card = 'rounded-lg border border-slate-800 bg-slate-900';
export const label = 'text-[11px] font-medium text-slate-500';
export const tabButton = (current: boolean) =>
  'inline-flex h-8 shrink-0 items-center gap-1.5 border-b-2 px-2 text-xs whitespace-nowrap transition-colors duration-150 ' +
  (current ? 'border-indigo-500 text-slate-100' : 'border-transparent text-slate-400 hover:text-slate-200');
