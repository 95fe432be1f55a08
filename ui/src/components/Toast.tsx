export function Toast({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <div
      role="status"
      aria-live="polite"
      className="pointer-events-none fixed right-4 bottom-4 z-[100] max-w-md rounded-lg border border-slate-700 bg-slate-900 px-4 py-2.5 text-xs text-slate-100 shadow-lg"
    >
      {text}
    </div>
  );
}
