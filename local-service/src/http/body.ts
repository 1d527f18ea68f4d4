// Reading request bodies with a size limit, and the JSON rules every API path shares:
// a body that does not parse, or is not a JSON object, is answered 400 with the reason.
import type { IncomingMessage } from 'node:http';
import { HttpError, badRequest } from './errors.ts';

export async function readBody(req: IncomingMessage, limit: number): Promise<Buffer> {
  const declared = Number(req.headers['content-length']);
  if (Number.isFinite(declared) && declared > limit) {
    req.resume();
    throw new HttpError(413, `Request body is larger than ${limit} bytes`);
  }
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    const piece = chunk as Buffer;
    size += piece.length;
    if (size > limit) {
      req.resume();
      throw new HttpError(413, `Request body is larger than ${limit} bytes`);
    }
    chunks.push(piece);
  }
  return Buffer.concat(chunks, size);
}

export type JsonObject = Record<string, unknown>;

/** Parses a body that must be one JSON object. An empty body counts as malformed too. */
export function parseJsonObject(raw: Buffer): JsonObject {
  if (raw.length === 0) throw badRequest('Malformed body: a JSON object is required');
  let value: unknown;
  try {
    value = JSON.parse(raw.toString('utf8'));
  } catch (e) {
    throw badRequest(`Malformed JSON body: ${(e as Error).message}`);
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw badRequest('Malformed body: a JSON object is required');
  }
  return value as JsonObject;
}
