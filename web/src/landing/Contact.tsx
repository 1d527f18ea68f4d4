// The contact page: a message to the service, or, when the service cannot be reached, the same
// message as a new mail in the system's mail program.
import { A } from '@solidjs/router';
import { Show, createSignal, type ParentProps } from 'solid-js';
import { LabelledField } from '../ui/LabelledField';
import { TurnstileWidget, captchaSiteKey } from '../ui/TurnstileWidget';
import { SUPPORT_EMAIL } from '../platform/api';
import { useI18n } from '../ui/i18n';
import { contactMailto, contactReady, openMail, sendContact, type ContactFields } from './contact';

/** A field of the form under its label. */
const Field = (props: ParentProps<{ label: string }>) => (
  <LabelledField class="flex flex-col gap-1" textClass="text-sm" label={props.label}>
    {props.children}
  </LabelledField>
);

/** The outcome of a sending, said above the button while `when` holds; `mark` finds it in tests. */
function Outcome(props: ParentProps<{ when: boolean; tone: string; mark: string }>) {
  return (
    <Show when={props.when}>
      <div role="alert" class={`alert ${props.tone}`} {...{ [props.mark]: '' }}>
        {props.children}
      </div>
    </Show>
  );
}

export function Contact() {
  const [t] = useI18n();
  const text = (key: string, fallback: string) => t<string>(key) || fallback;
  const [fields, setFields] = createSignal<ContactFields>({
    name: '',
    email: '',
    subject: '',
    message: '',
  });
  const [sending, setSending] = createSignal(false);
  const [sent, setSent] = createSignal(false);
  const [fallback, setFallback] = createSignal(false);
  let captchaToken = '';

  const set =
    (key: keyof ContactFields) =>
    (event: InputEvent & { currentTarget: HTMLInputElement | HTMLTextAreaElement }) =>
      setFields((f) => ({ ...f, [key]: event.currentTarget.value }));

  const submit = async (event: SubmitEvent) => {
    event.preventDefault();
    if (!contactReady(fields()) || sending()) return;
    setSending(true);
    setFallback(false);
    setSent(false);
    try {
      await sendContact(fields(), captchaToken);
      setSent(true);
    } catch {
      openMail(contactMailto(fields()));
      setFallback(true);
    } finally {
      captchaToken = '';
      setSending(false);
    }
  };

  const input = 'input input-bordered w-full';
  return (
    <section class="page-enter mx-auto max-w-2xl p-4 sm:p-6" data-page="contact">
      <A href="/" class="link link-hover text-sm">
        ← {text('back', 'Back')}
      </A>
      <h1 class="mt-2 text-3xl font-bold">{text('contact_title', 'Contact us')}</h1>
      <p class="mt-2 opacity-80">
        {text(
          'contact_blurb',
          'Questions, feedback, or a bug to report? Drop us a line — we reply from ',
        )}
        <span class="font-mono">{SUPPORT_EMAIL}</span>.
      </p>
      <form
        class="card mt-6 gap-4 bg-base-100 p-6 shadow"
        id="contact-form"
        onSubmit={(e) => void submit(e)}
      >
        <div class="grid gap-4 sm:grid-cols-2">
          <Field label={text('contact_name', 'Your name')}>
            <input
              class={input}
              name="name"
              autocomplete="name"
              value={fields().name}
              onInput={set('name')}
            />
          </Field>
          <Field label={text('contact_email', 'Your email')}>
            <input
              class={input}
              name="email"
              type="email"
              autocomplete="email"
              value={fields().email}
              onInput={set('email')}
            />
          </Field>
        </div>
        <Field label={text('contact_subject', 'Subject')}>
          <input class={input} name="subject" value={fields().subject} onInput={set('subject')} />
        </Field>
        <Field label={text('contact_message', 'Message')}>
          <textarea
            class="textarea textarea-bordered min-h-32 w-full"
            name="message"
            rows={6}
            value={fields().message}
            onInput={set('message')}
          />
        </Field>
        <TurnstileWidget
          siteKey={captchaSiteKey('contact')}
          action="contact"
          onToken={(token) => (captchaToken = token)}
        />
        <p class="text-xs opacity-70">
          {text(
            'contact_privacy_note',
            'By contacting us you agree to our Privacy Policy. We only use your email to reply.',
          )}
        </p>
        <Outcome when={sent()} tone="alert-success" mark="data-contact-sent">
          {text(
            'contact_sent',
            'Thanks — your message has been delivered. We usually reply within 1–2 business days.',
          )}
        </Outcome>
        <Outcome when={fallback()} tone="alert-warning" mark="data-contact-fallback">
          {text(
            'contact_fallback',
            "We couldn't reach the server, so we opened your mail client instead — press send there to deliver your message.",
          )}
        </Outcome>
        <button
          type="submit"
          class="btn btn-primary"
          data-contact-send
          disabled={!contactReady(fields()) || sending()}
        >
          <Show when={sending()} fallback={text('contact_send', 'Send message')}>
            <span class="loading loading-spinner loading-sm" />
          </Show>
        </button>
      </form>
    </section>
  );
}
