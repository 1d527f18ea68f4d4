// Seals and opens file chunks off the page's thread. Each worker has a cipher of its own, so a
// few of them run side by side, and a chunk's read, its cipher and the copies around it leave
// the page's loop free for the next chunk's. A chunk comes either as a slice of a blob (read
// here) or as its own transferred bytes; its result goes back transferred, never copied.

/** The key goes as its raw bytes: a key object does not reach a worker in every engine. */
export interface CipherTask {
  id: number;
  op: 'seal' | 'open';
  rawKey: Uint8Array<ArrayBuffer>;
  source: Blob | ArrayBuffer;
  start: number;
  end: number;
  /** An opening gives its handed-over buffer back with the answer, for the page to fill again. */
  giveBack?: boolean;
}

/** A sealing answers its IV beside the cipher's output; an opening the plain bytes alone. */
export interface CipherResult {
  id: number;
  iv?: Uint8Array<ArrayBuffer>;
  output: ArrayBuffer;
  /** The task's source buffer, given back once the cipher has copied it. */
  source?: ArrayBuffer;
}

export type CipherAnswer = CipherResult | { id: number; error: { name: string; message: string } };

const IV_LENGTH = 12;

/** As in sealed.ts (the worker imports nothing): a buffer's memory given back at once. */
function releaseBuffer(buffer: ArrayBuffer): void {
  const own = buffer as ArrayBuffer & { transfer?: (length: number) => ArrayBuffer };
  if (typeof own.transfer === 'function' && own.byteLength > 0) own.transfer(0);
}

/** [start, end) of the task's source: read from a Blob, or a view of a buffer handed over. */
async function bytesOf(task: CipherTask): Promise<Uint8Array<ArrayBuffer>> {
  if (task.source instanceof ArrayBuffer)
    return new Uint8Array(task.source, task.start, task.end - task.start);
  return new Uint8Array(await task.source.slice(task.start, task.end).arrayBuffer());
}

async function run(task: CipherTask): Promise<CipherResult> {
  const bytes = await bytesOf(task);
  const key = await crypto.subtle.importKey('raw', task.rawKey, { name: 'AES-GCM' }, false, [
    task.op === 'seal' ? 'encrypt' : 'decrypt',
  ]);
  if (task.op === 'seal') {
    const iv = crypto.getRandomValues(new Uint8Array(IV_LENGTH));
    const output = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, bytes);
    // The plain slice was read here for this task alone: its memory goes back at once.
    if (task.source instanceof Blob) releaseBuffer(bytes.buffer);
    return { id: task.id, iv, output };
  }
  const output = await crypto.subtle.decrypt(
    { name: 'AES-GCM', iv: bytes.subarray(0, IV_LENGTH) },
    key,
    bytes.subarray(IV_LENGTH),
  );
  // The sealed bytes were handed over for this task alone, and the cipher has copied them: the
  // buffer goes back to be filled again, or its memory goes back at once.
  if (task.giveBack && task.source instanceof ArrayBuffer)
    return { id: task.id, output, source: task.source };
  releaseBuffer(bytes.buffer);
  return { id: task.id, output };
}

function transfersOf(answer: CipherResult): ArrayBuffer[] {
  const buffers = [answer.output];
  if (answer.iv) buffers.push(answer.iv.buffer);
  if (answer.source) buffers.push(answer.source);
  return buffers;
}

const scope = self as unknown as Worker;
// A task that cannot be read here cannot be answered by its id: the page is told to stop
// sending work to the workers and to do it itself.
scope.onmessageerror = () =>
  scope.postMessage({ id: 0, error: { name: 'DataCloneError', message: 'unreadable task' } });
scope.onmessage = (event: MessageEvent<CipherTask>) => {
  const task = event.data;
  run(task).then(
    (answer) => scope.postMessage(answer, transfersOf(answer)),
    (error: unknown) => {
      // The platform's error (an authentication failure is an OperationError) goes back by name
      // and text, so the page can raise the same kind of error.
      const { name, message } =
        error instanceof Error || error instanceof DOMException
          ? error
          : { name: 'Error', message: String(error) };
      scope.postMessage({ id: task.id, error: { name, message } });
    },
  );
};
