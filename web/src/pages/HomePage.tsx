import { HomePage } from '../landing/HomePage';

export default HomePage;
