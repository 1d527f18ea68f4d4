import { PlaceholderPage } from '../shell/PlaceholderPage';

export default function DeleteAccount() {
  return <PlaceholderPage name="Delete account" />;
}
