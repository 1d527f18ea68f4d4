import { PlaceholderPage } from '../shell/PlaceholderPage';

export default function Signin() {
  return <PlaceholderPage name="Sign in" />;
}
