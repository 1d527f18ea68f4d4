// The captcha field of the sign-up, recovery, account-deletion and contact forms. Without a site
// key it renders nothing and loads nothing; with one it shows the provider's widget and hands its
// token to the form (an empty token once it expires or fails).
import { Show, onCleanup, onMount } from 'solid-js';
import { mountTurnstile } from './turnstile';

export interface TurnstileWidgetProps {
  siteKey?: string;
  action: string;
  theme?: string;
  size?: string;
  onToken: (token: string) => void;
  class?: string;
  /** The provider's script; its fixed address unless a test names another. */
  scriptUrl?: string;
}

/** Per-form switches and site keys; all off in this build. */
export const CAPTCHA_SETTINGS = {
  signup: { enabled: false, siteKey: '' },
  recovery: { enabled: false, siteKey: '' },
  deleteAccount: { enabled: false, siteKey: '' },
  contact: { enabled: false, siteKey: '' },
} as const;

/** The site key a form's field uses: none while the form's switch is off. */
export function captchaSiteKey(form: keyof typeof CAPTCHA_SETTINGS): string {
  const setting = CAPTCHA_SETTINGS[form];
  return setting.enabled ? setting.siteKey : '';
}

function TurnstileField(props: TurnstileWidgetProps & { siteKey: string }) {
  let field!: HTMLDivElement;
  onMount(() => {
    const remove = mountTurnstile(field, {
      siteKey: props.siteKey,
      action: props.action,
      theme: props.theme,
      size: props.size,
      onToken: (token) => props.onToken(token),
      scriptUrl: props.scriptUrl,
    });
    onCleanup(remove);
  });
  return <div ref={field} class={props.class} data-captcha={props.action} />;
}

export function TurnstileWidget(props: TurnstileWidgetProps) {
  return (
    <Show when={props.siteKey} keyed>
      {(siteKey) => <TurnstileField {...props} siteKey={siteKey} />}
    </Show>
  );
}
