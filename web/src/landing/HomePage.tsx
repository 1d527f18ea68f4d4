// The landing page: the header with its 3-D layer, the feature cards with their animations,
// the information and questions sections, the app downloads (outside the shell) and the footer.
import { A } from '@solidjs/router';
import FileText from 'lucide-solid/icons/file-text';
import Mail from 'lucide-solid/icons/mail';
import Shield from 'lucide-solid/icons/shield';
import { For, Show, createSignal, lazy, onMount } from 'solid-js';
import logo from '../assets/home_logo.svg';
import { CARD_COLOURS, homeStyles } from './home-styles';
import { isNativeShell } from '../platform/platform';
import { loadAnimationPlayer } from '../ui/animation-player';
import { orderDownloadTargets, targetWindow } from '../ui/download-targets';
import { useI18n } from '../ui/i18n';
import { PlatformIcon } from '../ui/PlatformIcon';

const HeroCanvas = lazy(() => import('./HeroCanvas'));

// The first six cards play their numbered animations; the last, the assistant's.
export const FEATURE_CARDS = [
  ...[1, 2, 3, 4, 5, 6].map((n) => ({
    key: `home_feature_${n}`,
    animation: `/animations/home_animation${n}.lottie`,
  })),
  { key: 'home_feature_7', animation: '/animations/chatbot.lottie' },
];

// The information section's two columns of headed paragraphs (dictionary keys).
const INFO_COLUMNS = [
  {
    reveal: 'left',
    items: [
      ['home_info_h2_1', 'home_info_p2'],
      ['home_info_h2_2', 'home_info_p3'],
    ],
  },
  {
    reveal: 'right',
    items: [
      ['home_info_h2_3', 'home_info_p4'],
      ['home_info_h2_4', 'home_info_p5'],
    ],
  },
] as const;

const delay = (ms: number) => ({ 'transition-delay': `${ms}ms` });

export function HomePage() {
  const [t] = useI18n();
  const text = (key: string, fallback = '') => t<string>(key) || fallback;
  const inShell = isNativeShell();
  const downloads = inShell ? [] : orderDownloadTargets();
  // The players are created only once the player knows its embedded WebAssembly file.
  const [playerReady, setPlayerReady] = createSignal(false);
  // Seven looping players drawn in software can take two cores while the page sits open; with
  // reduced motion asked for they show their first frame and stay still, like the page's other
  // motion.
  const stillAnimations = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;
  onMount(() => {
    loadAnimationPlayer().then(
      () => setPlayerReady(true),
      (error: unknown) => console.warn('animation player not loaded', error),
    );
  });

  return (
    <div class={`page-enter ${homeStyles.page}`} data-page="home">
      <section class={homeStyles.heroWrap}>
        <div class={homeStyles.heroCard} data-hero-card>
          <HeroCanvas />
          <div class={homeStyles.logoFrame}>
            <img
              class={homeStyles.logo}
              src={logo}
              alt="Quorvane"
              width="224"
              height="224"
              fetchpriority="high"
            />
          </div>
        </div>
        <p class="max-w-xl text-lg opacity-85" data-reveal="up" data-i18n="home_subtitle">
          {text('home_subtitle')}
        </p>
        <div class="flex flex-wrap justify-center gap-3" data-reveal="up">
          <A
            href="/signup"
            class={`btn btn-primary btn-lg ${homeStyles.bigButton}`}
            data-i18n="home_create_account"
          >
            {text('home_create_account')}
          </A>
          <A
            href="/signin"
            class={`btn btn-outline btn-lg ${homeStyles.bigButton}`}
            data-i18n="home_signin"
          >
            {text('home_signin')}
          </A>
        </div>
      </section>

      <section class={homeStyles.grid} data-feature-cards>
        <For each={FEATURE_CARDS}>
          {(card, index) => (
            <div
              class={homeStyles.card}
              data-reveal="pop"
              data-feature-card={index() + 1}
              style={{
                '--qvn-card-colour': CARD_COLOURS[index() % 4],
                '--qvn-reveal-delay': `${80 * index()}ms`,
              }}
            >
              <div class={homeStyles.animation}>
                <Show when={playerReady()}>
                  <dotlottie-wc
                    class={homeStyles.animation}
                    src={card.animation}
                    autoplay={!stillAnimations}
                    loop
                    background="transparent"
                  />
                </Show>
              </div>
              <p class="font-medium">{text(card.key)}</p>
            </div>
          )}
        </For>
      </section>

      <section class="flex flex-col gap-6">
        <div data-reveal="up" class="text-center">
          <h2 class="text-3xl font-bold">{text('home_info_title')}</h2>
          <p class="mx-auto mt-3 max-w-3xl opacity-85">{text('home_info_p1')}</p>
        </div>
        <div class="grid gap-6 md:grid-cols-2">
          <For each={INFO_COLUMNS}>
            {(column) => (
              <div data-reveal={column.reveal} class="flex flex-col gap-4">
                <For each={column.items}>
                  {([heading, paragraph]) => (
                    <div>
                      <h3 class="text-xl font-semibold">{text(heading)}</h3>
                      <p class="mt-1 opacity-80">{text(paragraph)}</p>
                    </div>
                  )}
                </For>
              </div>
            )}
          </For>
        </div>
      </section>

      <Show when={!inShell}>
        <section id="downloads" class="flex flex-col gap-4 text-center">
          <h2 class="text-3xl font-bold">{text('home_downloads_title', 'Get the apps')}</h2>
          <p class="opacity-80">
            {text(
              'home_downloads_subtitle',
              'Native builds for every platform you use. Same encryption, same vault.',
            )}
          </p>
          <div class="grid gap-4 sm:grid-cols-2 lg:grid-cols-3" data-reveal="up">
            <For each={downloads}>
              {(target, index) => (
                <a
                  href={target.href}
                  target={targetWindow(target.href)}
                  rel={target.href.startsWith('http') ? 'noopener noreferrer' : undefined}
                  class="card flex-row items-center gap-4 bg-base-100 p-4 text-left shadow"
                  classList={{
                    'pointer-events-none opacity-50': target.comingSoon,
                    'ring-2 ring-primary': index() === 0 && !target.comingSoon,
                  }}
                  aria-disabled={target.comingSoon ? 'true' : undefined}
                  data-download-card={target.id}
                >
                  <PlatformIcon id={target.id} size={28} />
                  <span class="flex-1">
                    <span class="block font-semibold">{target.label}</span>
                    <span class="block text-xs opacity-70">{target.note}</span>
                  </span>
                  <Show
                    when={!target.comingSoon}
                    fallback={<span class="badge badge-ghost">Coming soon</span>}
                  >
                    <span class="btn btn-primary btn-sm">Download</span>
                  </Show>
                </a>
              )}
            </For>
          </div>
        </section>
      </Show>

      <section class="flex flex-col gap-4">
        <h2 class="text-center text-3xl font-bold">{text('home_faq_title')}</h2>
        <For each={[1, 2, 3, 4]}>
          {(n, index) => (
            <div
              class="collapse collapse-arrow bg-base-100 shadow"
              data-reveal={index() % 2 === 0 ? 'left' : 'right'}
              style={delay(80 * index())}
            >
              <input
                type="radio"
                name="home-faq-accordion"
                checked={n === 1}
                aria-label={text(`faq_q${n}`)}
              />
              <div class="collapse-title font-semibold">{text(`faq_q${n}`)}</div>
              <div class="collapse-content opacity-85">
                <Show when={n === 1} fallback={<p>{text(`faq_a${n}`)}</p>}>
                  <p>{text('faq_a1_p1')}</p>
                  <br />
                  <p>{text('faq_a1_p2')}</p>
                </Show>
              </div>
            </div>
          )}
        </For>
      </section>

      <section class={homeStyles.cta} data-reveal="pop">
        <h2 class="text-3xl font-bold">Start securing your data now</h2>
        <A
          href="/signup"
          class={`btn btn-lg mt-6 border-0 bg-base-100 text-base-content ${homeStyles.pulse}`}
          data-i18n="home_signup_free"
        >
          {text('home_signup_free')}
        </A>
      </section>

      <footer class="flex flex-wrap justify-center gap-6 text-sm" data-reveal="up">
        <A href="/contact" class="link link-hover flex items-center gap-1" data-i18n="contact_us">
          <Mail size={14} aria-hidden="true" />
          {text('contact_us')}
        </A>
        <A href="/terms" class="link link-hover flex items-center gap-1" data-i18n="terms">
          <FileText size={14} aria-hidden="true" />
          {text('terms')}
        </A>
        <A href="/privacy" class="link link-hover flex items-center gap-1" data-i18n="privacy">
          <Shield size={14} aria-hidden="true" />
          {text('privacy')}
        </A>
      </footer>
    </div>
  );
}
