// The call of the program's own native commands. The shell's core module is loaded on first use
// and its invoke function kept for the page's life, so modules that only sometimes talk to the
// native side do not pull the bridge in at start.
import type { InvokeArgs } from './core';
import { isNativeShell } from './platform';

type Invoke = <T>(command: string, args?: InvokeArgs) => Promise<T>;
type CoreLoader = () => Promise<{ invoke: Invoke }>;

export interface NativeInvoker {
  /** Calls a native command by name; rejects with the command's error text. */
  invokeNative<T = unknown>(command: string, args?: InvokeArgs): Promise<T>;
  /** The same call, answering null without loading anything when the page is not in the shell. */
  invokeNativeInShell<T = unknown>(command: string, args?: InvokeArgs): Promise<T | null>;
}

export function createNativeInvoker(
  load: CoreLoader = () => import('./core'),
  inShell: () => boolean = isNativeShell,
): NativeInvoker {
  let loaded: Promise<Invoke> | null = null;
  const invokeNative = async <T>(command: string, args: InvokeArgs = {}): Promise<T> => {
    loaded ??= load().then((core) => core.invoke);
    // A failed load is not kept, so a later call may try again.
    loaded.catch(() => {
      loaded = null;
    });
    return (await loaded)<T>(command, args);
  };
  return {
    invokeNative,
    invokeNativeInShell: async <T>(command: string, args: InvokeArgs = {}) =>
      inShell() ? invokeNative<T>(command, args) : null,
  };
}

const shared = createNativeInvoker();

export const invokeNative = shared.invokeNative;
/** The copy used by the offline copies: outside the shell it answers null. */
export const invokeNativeInShell = shared.invokeNativeInShell;
