// The captcha field's work with the provider, in plain document calls: the provider's script is
// loaded on demand, once per page life (fields that come later wait for the same load), the widget
// is rendered into the field, its token goes to the form, and its two failures are said under it.

export const TURNSTILE_SCRIPT_URL =
  'https://challenges.cloudflare.com/turnstile/v0/api.js?render=explicit';
export const TURNSTILE_SCRIPT_ID = 'qvn-turnstile-script';

export const TURNSTILE_TEXTS = {
  loadFailed: 'Failed to load verification challenge.',
  verifyFailed: 'Verification failed. Please retry.',
} as const;

export interface TurnstileRenderOptions {
  sitekey: string;
  action: string;
  theme: string;
  size: string;
  callback: (token: string) => void;
  'expired-callback': () => void;
  'error-callback': () => void;
}

/** What the provider's script puts on the window. */
export interface TurnstileApi {
  render(container: HTMLElement, options: TurnstileRenderOptions): string | undefined;
  remove(widgetId: string): void;
}

declare global {
  interface Window {
    turnstile?: TurnstileApi;
  }
}

let loading: Promise<TurnstileApi> | null = null;

/** The provider's API, loading its script first when the page has not got it yet. */
export function loadTurnstile(src: string = TURNSTILE_SCRIPT_URL): Promise<TurnstileApi> {
  if (window.turnstile) return Promise.resolve(window.turnstile);
  if (loading) return loading;
  const pending = new Promise<TurnstileApi>((resolve, reject) => {
    const existing = document.getElementById(TURNSTILE_SCRIPT_ID) as HTMLScriptElement | null;
    const script = existing ?? document.createElement('script');
    if (!existing) {
      script.id = TURNSTILE_SCRIPT_ID;
      script.src = src;
      script.async = true;
      script.defer = true;
    }
    script.addEventListener(
      'load',
      () => (window.turnstile ? resolve(window.turnstile) : reject(new Error('no captcha API'))),
      { once: true },
    );
    script.addEventListener(
      'error',
      () => {
        // A field shown later may try again; the failed element would only keep it waiting.
        script.remove();
        reject(new Error('captcha script not loaded'));
      },
      { once: true },
    );
    if (!existing) document.head.append(script);
  });
  loading = pending;
  pending.catch(() => {
    if (loading === pending) loading = null;
  });
  return pending;
}

export interface TurnstileFieldOptions {
  siteKey: string;
  action: string;
  theme?: string;
  size?: string;
  onToken: (token: string) => void;
  /** The provider's script; its fixed address unless a test names another. */
  scriptUrl?: string;
}

/**
 * Renders the widget into `field` (its slot first, then the error line that stays empty until a
 * failure) and answers the function that takes the widget away again.
 */
export function mountTurnstile(field: HTMLElement, options: TurnstileFieldOptions): () => void {
  const slot = document.createElement('div');
  slot.dataset.captchaSlot = '';
  const error = document.createElement('p');
  error.className = 'mt-1 text-xs text-error';
  error.setAttribute('role', 'alert');
  error.hidden = true;
  field.append(slot, error);
  const fail = (text: string) => {
    error.textContent = text;
    error.hidden = false;
  };

  let removed = false;
  let widget: { api: TurnstileApi; id: string } | null = null;
  loadTurnstile(options.scriptUrl).then(
    (api) => {
      if (removed) return;
      const id = api.render(slot, {
        sitekey: options.siteKey,
        action: options.action,
        theme: options.theme ?? 'auto',
        size: options.size ?? 'flexible',
        callback: (token) => {
          error.hidden = true;
          options.onToken(token);
        },
        'expired-callback': () => options.onToken(''),
        'error-callback': () => {
          fail(TURNSTILE_TEXTS.verifyFailed);
          options.onToken('');
        },
      });
      if (id) widget = { api, id };
    },
    () => {
      if (!removed) fail(TURNSTILE_TEXTS.loadFailed);
    },
  );
  return () => {
    removed = true;
    if (widget) {
      try {
        widget.api.remove(widget.id);
      } catch {
        // The provider may have dropped it already.
      }
    }
    slot.remove();
    error.remove();
  };
}
