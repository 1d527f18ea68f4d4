// Runs the share password derivation off the page's thread: Argon2id with 64 MiB takes seconds
// in script, and the page must keep answering meanwhile.
import { argon2id } from '@noble/hashes/argon2.js';

export interface Argon2Request {
  password: Uint8Array;
  salt: Uint8Array;
  t: number;
  m: number;
  p: number;
  dkLen: number;
}

self.onmessage = (event: MessageEvent<Argon2Request>) => {
  const { password, salt, ...opts } = event.data;
  try {
    const kek = argon2id(password, salt, { ...opts, version: 0x13 });
    (self as unknown as Worker).postMessage({ kek }, [kek.buffer]);
  } catch (error) {
    (self as unknown as Worker).postMessage({
      error: error instanceof Error ? error.message : String(error),
    });
  }
};
