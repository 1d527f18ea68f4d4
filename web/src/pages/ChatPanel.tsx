import { ChatPanel } from '../ai/ChatPanel';

export default function ChatPanelPage() {
  return <ChatPanel />;
}
