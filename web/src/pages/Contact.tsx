import { PlaceholderPage } from '../shell/PlaceholderPage';

export default function Contact() {
  return <PlaceholderPage name="Contact" />;
}
