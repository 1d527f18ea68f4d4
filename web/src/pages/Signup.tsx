import { loadSignupDictionary } from '../lang/loaders';
import { PlaceholderPage } from '../shell/PlaceholderPage';
import { usePageTranslation } from '../shell/usePageTranslation';

export default function Signup() {
  const t = usePageTranslation(loadSignupDictionary);
  return (
    <PlaceholderPage name="Sign up">
      <p data-i18n="page_title">{t('page_title')}</p>
      <p data-i18n="login_prompt">{t('login_prompt')}</p>
    </PlaceholderPage>
  );
}
