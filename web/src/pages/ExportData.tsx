import { ExportData } from '../accounts/ExportData';

export default ExportData;
