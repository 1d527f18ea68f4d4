import { PlaceholderPage } from '../shell/PlaceholderPage';

export default function ShareLanding() {
  return <PlaceholderPage name="Shared file" />;
}
