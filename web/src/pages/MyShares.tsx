import { PlaceholderPage } from '../shell/PlaceholderPage';

export default function MyShares() {
  return <PlaceholderPage name="My shares" />;
}
