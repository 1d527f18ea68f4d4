// The service spells several answers in more than one way, and a client must read every
// spelling. The stand-in keeps the spellings together in a few answer forms and gives each
// account one of them, chosen from its e-mail address, so different accounts meet different
// spellings. The control setting `answerForm` pins one form for every caller, so a test can
// cover each form on purpose. This is the only place that decides which spelling an answer has.
import { createHash } from 'node:crypto';
import type { ServiceState } from '../state.ts';
import type { Session } from './sessions.ts';
import { userById } from './users.ts';

export const answerFormNames = ['snake', 'camel', 'older-wrap'] as const;
export type AnswerFormName = (typeof answerFormNames)[number];
/** The control setting: one form for everybody, or each account its own. */
export type AnswerFormSetting = 'by-account' | AnswerFormName;
export const answerFormSettings: readonly AnswerFormSetting[] = ['by-account', ...answerFormNames];

/** Field renames: the usual name on the left, this form's spelling on the right. */
type Renames = Readonly<Record<string, string>>;

export interface AnswerForm {
  name: AnswerFormName;
  /** The 200 answer of a password sign-in. */
  login: Renames;
  /** Each part entry of the multipart answers (init, refresh-urls, parts). */
  part: Renames;
  /** The download answer. */
  download: Renames;
  /** `retryAfter` of a code request; absent when undefined. */
  retryAfter: number | undefined;
  /** Whether the complete answers of uploads name the new file's id. */
  completeHasFileId: boolean;
  /** How listed rows name the root as their folder. */
  root: '/' | '';
  /** `deleted` of listed rows, for an item in the bin and for one outside it. */
  deleted: { yes: unknown; no: unknown };
  /** Error answers as {error: {message}} instead of {error: text}. */
  errorAsObject: boolean;
}

export const answerForms: Readonly<Record<AnswerFormName, AnswerForm>> = {
  snake: {
    name: 'snake',
    login: {},
    part: {},
    download: {},
    retryAfter: 120,
    completeHasFileId: true,
    root: '/',
    deleted: { yes: true, no: false },
    errorAsObject: false,
  },
  camel: {
    name: 'camel',
    login: { user_id: 'userId', encrypted_nsec: 'encryptedNsec' },
    part: { part_number: 'partNumber', url: 'presignedUrl', etag: 'ETag', size: 'Size' },
    download: {
      encrypted_file_key: 'encryptedFileKey',
      encrypted_file_key_salt: 'encryptedFileKeySalt',
      file_name_ciphertext: 'Filename',
    },
    retryAfter: 300,
    completeHasFileId: false,
    root: '',
    deleted: { yes: 1, no: 0 },
    errorAsObject: true,
  },
  // The older pair of the password wrap, and the spellings mixed within one answer.
  'older-wrap': {
    name: 'older-wrap',
    login: {
      encrypted_efk_hex: 'fileEncryptionKeyHash',
      salt_hex_efk: 'encryptionSalt',
      encrypted_nsec: 'encryptedNsec',
    },
    part: { part_number: 'partNumber', size: 'Size' },
    download: { encrypted_file_key: 'encryptedFileKey', file_name_ciphertext: 'Filename' },
    retryAfter: undefined,
    completeHasFileId: true,
    root: '',
    deleted: { yes: 'true', no: '' },
    errorAsObject: false,
  },
};

/**
 * The form of an account with this address under the current setting. The address is folded
 * for this choice only, so an account keeps its form however a caller spells its address.
 */
export function formForEmail(state: ServiceState, email: string | undefined): AnswerForm {
  const setting = state.settings.answerForm;
  if (setting !== 'by-account') return answerForms[setting];
  if (email === undefined) return answerForms.snake;
  const folded = email.trim().toLowerCase();
  const index = createHash('sha256').update(folded).digest()[0]! % answerFormNames.length;
  return answerForms[answerFormNames[index]!];
}

/** The caller's form: the signed-in account's, else the one of the address in the body. */
export function formOfCaller(
  state: ServiceState,
  session: Session | null,
  raw: Buffer,
): AnswerForm {
  if (session) return formForEmail(state, userById(state.db, session.userId)?.email);
  let email: unknown;
  try {
    email = (JSON.parse(raw.toString('utf8')) as { email?: unknown } | null)?.email;
  } catch {
    // no readable address: the default form
  }
  return formForEmail(state, typeof email === 'string' ? email : undefined);
}

export function renamed(body: Record<string, unknown>, renames: Renames): Record<string, unknown> {
  return Object.fromEntries(
    Object.entries(body).map(([name, value]) => [renames[name] ?? name, value]),
  );
}
