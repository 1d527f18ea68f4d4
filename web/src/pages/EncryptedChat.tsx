import { ChatPage } from '../chat/ChatPage';
import { loadChatDictionary } from '../lang/loaders';
import { usePageTranslation } from '../ui/usePageTranslation';

export default function EncryptedChat() {
  const t = usePageTranslation(loadChatDictionary);
  return <ChatPage t={t} />;
}
