import { PlaceholderPage } from '../shell/PlaceholderPage';

export default function ChatPanel() {
  return <PlaceholderPage name="AI Assistant" />;
}
