import { PlaceholderPage } from '../shell/PlaceholderPage';

export default function Privacy() {
  return <PlaceholderPage name="Privacy" />;
}
