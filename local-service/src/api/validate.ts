// Field checks of request bodies. Each returns the field's value in its stored form or throws
// a 400 that names the field and the expected format, so a client bug shows up as a clear text.
import { badRequest } from '../http/errors.ts';
import type { JsonObject } from '../http/body.ts';

const base64Pattern = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

export function field(body: JsonObject, name: string): unknown {
  return Object.prototype.hasOwnProperty.call(body, name) ? body[name] : undefined;
}

export function text(body: JsonObject, name: string, maxLength = 4096): string {
  const value = field(body, name);
  if (typeof value !== 'string') throw badRequest(`Field '${name}' must be a text`);
  if (value.length > maxLength)
    throw badRequest(`Field '${name}' is longer than ${maxLength} characters`);
  return value;
}

export function nonEmptyText(body: JsonObject, name: string, maxLength = 4096): string {
  const value = text(body, name, maxLength);
  if (value === '') throw badRequest(`Field '${name}' must not be empty`);
  return value;
}

export function optionalText(body: JsonObject, name: string, maxLength = 4096): string | undefined {
  return field(body, name) === undefined ? undefined : text(body, name, maxLength);
}

/**
 * An e-mail address as the client sent it: never trimmed or lower-cased here (where a page must
 * do that, it must do it itself). Accounts are found by it without regard to letter case.
 */
export function email(body: JsonObject, name = 'email'): string {
  const value = text(body, name, 254);
  if (!/^[^\s@]+@[^\s@]+$/.test(value))
    throw badRequest(`Field '${name}' must be an e-mail address`);
  return value;
}

/** Lower-case hex of exactly `chars` digits: verifiers and salts are compared as texts. */
export function hex(body: JsonObject, name: string, chars: number): string {
  const value = field(body, name);
  if (typeof value !== 'string' || value.length !== chars || !/^[0-9a-f]*$/.test(value)) {
    throw badRequest(`Field '${name}' must be ${chars} lower-case hex digits`);
  }
  return value;
}

/** Standard base64 (with padding) of exactly `bytes` bytes. */
export function base64(body: JsonObject, name: string, bytes: number): string {
  const value = field(body, name);
  const chars = 4 * Math.ceil(bytes / 3);
  if (
    typeof value !== 'string' ||
    value.length !== chars ||
    !base64Pattern.test(value) ||
    Buffer.from(value, 'base64').length !== bytes
  ) {
    throw badRequest(
      `Field '${name}' must be standard base64 of ${bytes} bytes (${chars} characters)`,
    );
  }
  return value;
}

/** Standard base64 of at least `minBytes` bytes (a sealed text). */
export function sealed(body: JsonObject, name: string, minBytes = 28, maxLength = 65536): string {
  const value = field(body, name);
  if (
    typeof value !== 'string' ||
    value.length > maxLength ||
    !base64Pattern.test(value) ||
    Buffer.from(value, 'base64').length < minBytes
  ) {
    throw badRequest(
      `Field '${name}' must be a sealed text (standard base64 of at least ${minBytes} bytes)`,
    );
  }
  return value;
}

export function integer(
  body: JsonObject,
  name: string,
  min: number,
  max = Number.MAX_SAFE_INTEGER,
): number {
  const value = field(body, name);
  if (typeof value !== 'number' || !Number.isInteger(value) || value < min || value > max) {
    throw badRequest(`Field '${name}' must be an integer from ${min} to ${max}`);
  }
  return value;
}

export function boolean(body: JsonObject, name: string): boolean {
  const value = field(body, name);
  if (typeof value !== 'boolean') throw badRequest(`Field '${name}' must be true or false`);
  return value;
}

export function otpCode(body: JsonObject, name = 'otp_code'): string {
  const value = field(body, name);
  if (typeof value !== 'string' || !/^\d{6}$/.test(value))
    throw badRequest(`Field '${name}' must be six digits`);
  return value;
}

export function npub(body: JsonObject, name = 'npub'): string {
  const value = field(body, name);
  if (typeof value !== 'string' || !/^npub1[02-9ac-hj-np-z]{58}$/.test(value)) {
    throw badRequest(`Field '${name}' must be an npub text`);
  }
  return value;
}

/** A list of identifiers (1 to 1000 non-empty texts). */
export function idList(body: JsonObject, name: string): string[] {
  const value = field(body, name);
  if (
    !Array.isArray(value) ||
    value.length === 0 ||
    value.length > 1000 ||
    !value.every((v) => typeof v === 'string' && v !== '' && v.length <= 200)
  ) {
    throw badRequest(`Field '${name}' must be a list of 1 to 1000 identifiers`);
  }
  return [...new Set(value as string[])];
}

/** The two hex fields of a sealed item key: both 96 and 24 hex digits, or both empty. */
export function itemKey(body: JsonObject, required: boolean): { key: string; salt: string } {
  const key = field(body, 'encrypted_file_key');
  const salt = field(body, 'encrypted_file_key_salt');
  if (!required && key === '' && salt === '') return { key: '', salt: '' };
  return {
    key: hex(body, 'encrypted_file_key', 96),
    salt: hex(body, 'encrypted_file_key_salt', 24),
  };
}

/**
 * An item's name: sealed under the item's key when it has one; only an item without key fields
 * (the plain folders of the backup) carries its name as it is.
 */
export function itemName(body: JsonObject, hasKey: boolean): string {
  return hasKey
    ? sealed(body, 'file_name_ciphertext', 28, 4096)
    : nonEmptyText(body, 'file_name_ciphertext');
}

/** The parent of a new or moved item as the client sends it: a folder id, or "" for the root. */
export function parentFolder(body: JsonObject): string {
  const value = text(body, 'parent_folder_id', 200);
  if (value === '/')
    throw badRequest("Field 'parent_folder_id' names the root as the empty text, not '/'");
  return value;
}

/** The kinds a stored file may have: the upload engine's, the editors', the playlists' and "generic". */
export const fileKinds = [
  'photo',
  'video',
  'audio',
  'pdf',
  'document',
  'spreadsheet',
  'presentation',
  'archive',
  'generic',
  'image',
  'playlist',
] as const;

export function fileKind(body: JsonObject): string {
  const value = field(body, 'file_type');
  if (typeof value !== 'string' || !(fileKinds as readonly string[]).includes(value)) {
    throw badRequest(`Field 'file_type' must be one of ${fileKinds.join(', ')}`);
  }
  return value;
}
