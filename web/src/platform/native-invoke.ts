// The call of the program's own native commands. The shell's core module is loaded on first use
// and its invoke function kept for the page's life, so modules that only sometimes talk to the
// native side do not pull the bridge in at start.
import type { InvokeArgs } from './core';
import { isNativeShell } from './platform';

type Invoke = <T>(command: string, args?: InvokeArgs) => Promise<T>;
type InvokeForBytes = (
  command: string,
  args?: Record<string, unknown>,
) => Promise<Uint8Array<ArrayBuffer> | null>;
interface Core {
  invoke: Invoke;
  invokeWithBytes?: <T>(command: string, args: Record<string, unknown>) => Promise<T>;
  invokeForBytes?: InvokeForBytes;
}
type CoreLoader = () => Promise<Core>;

export interface NativeInvoker {
  /**
   * Calls a native command by name; rejects with the command's error text. Uint8Array members
   * of the arguments cross as the commands' byte arrays.
   */
  invokeNative<T = unknown>(command: string, args?: InvokeArgs): Promise<T>;
  /** Calls a native command whose reply is a byte array (or null), decoded as it streams in. */
  invokeNativeBytes(
    command: string,
    args?: Record<string, unknown>,
  ): Promise<Uint8Array<ArrayBuffer> | null>;
  /** The same call, answering null without loading anything when the page is not in the shell. */
  invokeNativeInShell<T = unknown>(command: string, args?: InvokeArgs): Promise<T | null>;
}

export function createNativeInvoker(
  load: CoreLoader = () => import('./core'),
  inShell: () => boolean = isNativeShell,
): NativeInvoker {
  let loaded: Promise<Core> | null = null;
  const core = (): Promise<Core> => {
    loaded ??= load();
    // A failed load is not kept, so a later call may try again.
    loaded.catch(() => {
      loaded = null;
    });
    return loaded;
  };
  const invokeNative = async <T>(command: string, args: InvokeArgs = {}): Promise<T> => {
    const c = await core();
    const plain =
      !c.invokeWithBytes ||
      ArrayBuffer.isView(args) ||
      args instanceof ArrayBuffer ||
      Array.isArray(args);
    return plain
      ? c.invoke<T>(command, args)
      : c.invokeWithBytes!<T>(command, args as Record<string, unknown>);
  };
  const invokeNativeBytes = async (command: string, args: Record<string, unknown> = {}) => {
    const c = await core();
    if (c.invokeForBytes) return c.invokeForBytes(command, args);
    const reply = await c.invoke<unknown>(command, args);
    return reply == null ? null : Uint8Array.from(reply as ArrayLike<number>);
  };
  return {
    invokeNative,
    invokeNativeBytes,
    invokeNativeInShell: async <T>(command: string, args: InvokeArgs = {}) =>
      inShell() ? invokeNative<T>(command, args) : null,
  };
}

const shared = createNativeInvoker();

export const invokeNative = shared.invokeNative;
export const invokeNativeBytes = shared.invokeNativeBytes;
/** The copy used by the offline copies: outside the shell it answers null. */
export const invokeNativeInShell = shared.invokeNativeInShell;
