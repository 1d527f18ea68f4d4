import { PlaceholderPage } from '../shell/PlaceholderPage';

export default function Recover() {
  return <PlaceholderPage name="Recover" />;
}
