// The captcha field of the account forms. This build configures no site key for any form, so
// the field renders nothing and no token is ever sent; the provider's script is never loaded.
export interface TurnstileWidgetProps {
  siteKey?: string;
  action: string;
  onToken: (token: string) => void;
  class?: string;
}

/** Per-form switches and site keys; all off in this build. */
export const CAPTCHA_SETTINGS = {
  signup: { enabled: false, siteKey: '' },
  recovery: { enabled: false, siteKey: '' },
} as const;

export function TurnstileWidget(props: TurnstileWidgetProps) {
  // With a site key the provider's widget would be rendered here; no form has one.
  return <>{props.siteKey ? <div class={props.class} data-captcha={props.action} /> : null}</>;
}
