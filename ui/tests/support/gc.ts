// Collection checks: whether an object can be collected once the test drops
// its own references. Node exposes its collector to the test through the V8
// flag set at run time.
// (The page's type set has no Node types, hence the built-ins by name.)
const node = (globalThis as unknown as { process: { getBuiltinModule(name: string): unknown } }).process;
const v8 = node.getBuiltinModule('node:v8') as { setFlagsFromString(flags: string): void };
const vm = node.getBuiltinModule('node:vm') as { runInNewContext(code: string): unknown };

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc') as () => void;

/**
 * Whether the target of `ref` is collected. A WeakRef keeps its target for the
 * rest of the job that made or read it, so the check first yields to the event
 * loop, then collects, a few times over.
 */
export async function isCollected(ref: WeakRef<object>): Promise<boolean> {
  for (let i = 0; i < 5; i++) {
    await new Promise((r) => setTimeout(r, 0));
    gc();
    if (ref.deref() === undefined) return true;
  }
  return false;
}
