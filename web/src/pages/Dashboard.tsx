import { loadDashboardDictionary } from '../lang/loaders';
import { PlaceholderPage } from '../shell/PlaceholderPage';
import { usePageTranslation } from '../shell/usePageTranslation';

export default function Dashboard() {
  const t = usePageTranslation(loadDashboardDictionary);
  return (
    <PlaceholderPage name="Dashboard">
      <p data-i18n="search_label">{t('search_label')}</p>
      <p data-i18n="empty_folder">{t('empty_folder')}</p>
      <p data-i18n="active_filters">{t('active_filters')}</p>
    </PlaceholderPage>
  );
}
