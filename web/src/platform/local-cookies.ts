// Cookie semantics for the shell's own origin. The web view keeps no cookies for its custom
// scheme (document.cookie reads empty and drops every write there), so the page's first-party
// cookies are kept here instead: persistent ones (Max-Age or Expires) in local storage, so they
// survive a restart, session ones in session storage. Path, Max-Age, Expires and Domain are
// honoured as a browser does; Secure and SameSite are kept but change nothing on this origin,
// which is a secure context and never sent to a server. Outside the shell nothing is replaced.

export const COOKIE_JAR_KEY = 'qvn-cookie-jar';

export interface StoredCookie {
  name: string;
  value: string;
  path: string;
  /** Milliseconds since the epoch; absent for a session cookie. */
  expires?: number;
  secure?: boolean;
  sameSite?: string;
}

export interface CookieJarEnvironment {
  persistent: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  session: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  /** The document's path, for Path matching and the default path of a write. */
  path: () => string;
  now: () => number;
  host: string;
}

function load(storage: CookieJarEnvironment['persistent']): StoredCookie[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(COOKIE_JAR_KEY) ?? '[]');
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(
      (c): c is StoredCookie =>
        !!c &&
        typeof c === 'object' &&
        typeof c.name === 'string' &&
        typeof c.value === 'string' &&
        typeof c.path === 'string',
    );
  } catch {
    return [];
  }
}

function save(storage: CookieJarEnvironment['persistent'], cookies: StoredCookie[]): void {
  try {
    if (cookies.length === 0) storage.removeItem(COOKIE_JAR_KEY);
    else storage.setItem(COOKIE_JAR_KEY, JSON.stringify(cookies));
  } catch {
    // Storage full or unavailable: the write is lost, as a browser drops a refused cookie.
  }
}

// The default path of a cookie: the directory of the document's path.
function defaultPath(documentPath: string): string {
  if (!documentPath.startsWith('/')) return '/';
  const last = documentPath.lastIndexOf('/');
  return last <= 0 ? '/' : documentPath.slice(0, last);
}

export function pathMatches(requestPath: string, cookiePath: string): boolean {
  if (requestPath === cookiePath) return true;
  if (!requestPath.startsWith(cookiePath)) return false;
  return cookiePath.endsWith('/') || requestPath[cookiePath.length] === '/';
}

/** Reads what document.cookie answers: the live cookies for the document's path. */
export function readCookieText(env: CookieJarEnvironment): string {
  const now = env.now();
  const path = env.path();
  const live = [...load(env.persistent), ...load(env.session)].filter(
    (c) => (c.expires === undefined || c.expires > now) && pathMatches(path, c.path),
  );
  // Longer paths first, as browsers order them.
  live.sort((a, b) => b.path.length - a.path.length);
  return live.map((c) => (c.name === '' ? c.value : `${c.name}=${c.value}`)).join('; ');
}

/** Applies one document.cookie write ("name=value; Attr=...; Attr"). */
export function writeCookieText(env: CookieJarEnvironment, text: string): void {
  const [pair = '', ...attributes] = String(text).split(';');
  const eq = pair.indexOf('=');
  const name = (eq < 0 ? '' : pair.slice(0, eq)).trim();
  const value = (eq < 0 ? pair : pair.slice(eq + 1)).trim();
  if (name === '' && value === '') return;
  const cookie: StoredCookie = { name, value, path: defaultPath(env.path()) };
  let maxAge: number | undefined;
  for (const attribute of attributes) {
    const at = attribute.indexOf('=');
    const key = (at < 0 ? attribute : attribute.slice(0, at)).trim().toLowerCase();
    const arg = (at < 0 ? '' : attribute.slice(at + 1)).trim();
    if (key === 'path') cookie.path = arg.startsWith('/') ? arg : defaultPath(env.path());
    else if (key === 'max-age') {
      if (/^-?\d+$/.test(arg)) maxAge = Number(arg);
    } else if (key === 'expires') {
      const when = Date.parse(arg);
      if (!Number.isNaN(when)) cookie.expires = when;
    } else if (key === 'domain') {
      const domain = arg.replace(/^\./, '').toLowerCase();
      // A cookie for another host is refused, as a browser refuses it.
      if (domain !== '' && domain !== env.host.toLowerCase()) return;
    } else if (key === 'secure') cookie.secure = true;
    else if (key === 'samesite') cookie.sameSite = arg;
  }
  // Max-Age wins over Expires; zero or less deletes.
  if (maxAge !== undefined) cookie.expires = maxAge <= 0 ? 0 : env.now() + maxAge * 1000;
  const now = env.now();
  const same = (c: StoredCookie) => c.name === cookie.name && c.path === cookie.path;
  const keep = (list: StoredCookie[]) =>
    list.filter((c) => !same(c) && (c.expires === undefined || c.expires > now));
  const persistent = keep(load(env.persistent));
  const session = keep(load(env.session));
  if (cookie.expires === undefined) session.push(cookie);
  else if (cookie.expires > now) persistent.push(cookie);
  save(env.persistent, persistent);
  save(env.session, session);
}

/** Gives `doc` working cookies when the page runs on the shell's custom-scheme origin. */
export function installLocalCookies(doc: Document = document, loc: Location = location): boolean {
  if (loc.protocol !== 'quorvane:') return false;
  const env: CookieJarEnvironment = {
    persistent: localStorage,
    session: sessionStorage,
    path: () => loc.pathname || '/',
    now: () => Date.now(),
    host: loc.hostname,
  };
  Object.defineProperty(doc, 'cookie', {
    configurable: true,
    get: () => readCookieText(env),
    set: (text: string) => writeCookieText(env, text),
  });
  return true;
}

if (typeof document !== 'undefined' && typeof location !== 'undefined') installLocalCookies();
