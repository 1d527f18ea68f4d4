import { loadChatDictionary } from '../lang/loaders';
import { PlaceholderPage } from '../shell/PlaceholderPage';
import { usePageTranslation } from '../shell/usePageTranslation';

export default function EncryptedChat() {
  const t = usePageTranslation(loadChatDictionary);
  return (
    <PlaceholderPage name="Chat">
      <p data-i18n="page_title">{t('page_title')}</p>
      <p data-i18n="no_conversations_title">{t('no_conversations_title')}</p>
    </PlaceholderPage>
  );
}
