// The API endpoint table: the API root and the URL of every endpoint that more than one page
// needs. Pages that alone own an endpoint family build those URLs from API_BASE themselves.
// The root comes from the build-settings profile, so it never depends on the page's own origin.

// The service's web origin with the legacy root; the current root replaces its first "/apiv1".
const LEGACY_API_BASE = `${__QVN_WEB_ORIGIN__}/apiv1`;

export const API_BASE = LEGACY_API_BASE.replace('/apiv1', '/apiv2');

/** The service's support mailbox, the contact page's mail fallback. */
export const SUPPORT_EMAIL = __QVN_SUPPORT_EMAIL__;

const endpoint = (path: string) => `${API_BASE}/${path}`;
const segment = (id: string) => encodeURIComponent(id);

export const AUTH_REGISTER = endpoint('auth/register');
export const AUTH_LOGIN = endpoint('auth/login');
export const AUTH_LOGOUT = endpoint('auth/logout');
export const AUTH_PRE_AUTH = endpoint('auth/pre-auth');
export const AUTH_OTP_REQUEST = endpoint('auth/otp/request');
export const AUTH_RECOVERY_PRE_AUTH = endpoint('auth/recovery/pre-auth');
export const AUTH_RECOVERY_VERIFY = endpoint('auth/recovery/verify');
export const AUTH_GOOGLE = endpoint('auth/google');
export const AUTH_GOOGLE_REGISTER = endpoint('auth/google/register');
export const ACCOUNT_PASSWORD = endpoint('account/password');
export const ACCOUNT_PROFILE = endpoint('account/profile');
export const ACCOUNT_SESSIONS = endpoint('account/sessions');
export const ACCOUNT_MFA = endpoint('account/mfa');
export const ACCOUNT_CONSENT = endpoint('account/consent');
export const ACCOUNT_EXPORT = endpoint('account/export');
export const ACCOUNT = endpoint('account');
export const ACCOUNT_DELETION_CANCEL = endpoint('account/deletion/cancel');
export const VAULT_FOLDERS = endpoint('vault/folders');
/** One folder's listing (query keys limit, cursor); the root "/" is sent as "%2F". */
export const vaultFolderUrl = (folderId: string) => endpoint(`vault/folders/${segment(folderId)}`);
export const VAULT_UPLOADS = endpoint('vault/uploads');
export const vaultUploadCompleteUrl = (uploadId: string) =>
  endpoint(`vault/uploads/${segment(uploadId)}/complete`);
export const VAULT_MULTIPART_INIT = endpoint('vault/uploads/multipart/init');
export const VAULT_MULTIPART_COMPLETE = endpoint('vault/uploads/multipart/complete');
export const VAULT_MULTIPART_ABORT = endpoint('vault/uploads/multipart/abort');
export const VAULT_MULTIPART_REFRESH_URLS = endpoint('vault/uploads/multipart/refresh-urls');
/** Parts of a multipart upload (query keys upload_id, temp_key). */
export const VAULT_MULTIPART_PARTS = endpoint('vault/uploads/multipart/parts');
export const vaultFileDownloadUrl = (fileId: string) =>
  endpoint(`vault/files/${segment(fileId)}/download`);
export const VAULT_FILES_DELETE = endpoint('vault/files/delete');
export const VAULT_FILES_RESTORE = endpoint('vault/files/restore');
/** The filter search (query keys type, created_after, created_before, modified_after, modified_before). */
export const VAULT_SEARCH = endpoint('vault/search');
export const vaultFileUrl = (fileId: string) => endpoint(`vault/files/${segment(fileId)}`);
export const AI_PROVIDERS = endpoint('ai/providers');
/** AI usage (query keys capability, provider). */
export const AI_USAGE = endpoint('ai/usage');
export const AI_IMAGES = endpoint('ai/images');
export const AI_CHAT = endpoint('ai/chat');
export const USERS_LOOKUP = endpoint('users/lookup');
export const CONTACT = endpoint('contact');
