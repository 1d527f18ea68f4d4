// The landing page (part of the entry module so the first screen needs no further fetch). Its
// full content comes with the landing page's own work; for now it shows its translated heading.
import { A } from '@solidjs/router';
import { useI18n } from '../shell/i18n';
import { homeStyles } from './home-styles';

export default function HomePage() {
  const [t] = useI18n();
  return (
    <section class={`page-enter ${homeStyles.hero}`} data-page="home">
      <p class="text-lg opacity-80" data-i18n="home_welcome">
        {t('home_welcome')}
      </p>
      <h1 class={homeStyles.title} translate="no">
        {t('home_app_name') ?? 'Quorvane'}
      </h1>
      <p class="max-w-xl opacity-80" data-i18n="home_subtitle">
        {t('home_subtitle')}
      </p>
      <p class="max-w-xl text-sm opacity-70" data-i18n="home_tagline">
        {t('home_tagline')}
      </p>
      <div class="flex flex-wrap justify-center gap-3">
        <A href="/signup" class="btn btn-primary" data-i18n="home_create_account">
          {t('home_create_account')}
        </A>
        <A href="/signin" class="btn btn-outline" data-i18n="home_signin">
          {t('home_signin')}
        </A>
      </div>
      <nav class="flex gap-4 text-sm">
        <A href="/terms" data-i18n="terms">
          {t('terms')}
        </A>
        <A href="/privacy" data-i18n="privacy">
          {t('privacy')}
        </A>
        <A href="/contact" data-i18n="contact_us">
          {t('contact_us')}
        </A>
      </nav>
    </section>
  );
}
