import { PlaceholderPage } from '../shell/PlaceholderPage';

export default function Terms() {
  return <PlaceholderPage name="Terms" />;
}
