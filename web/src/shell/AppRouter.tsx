// The route table: 18 entries in order, each with its guard. Every page but the landing page is a
// lazy module of its own, fetched the first time its route is shown.
import { Route, Router } from '@solidjs/router';
import { lazy, type Component, type JSX } from 'solid-js';
import HomePage from '../pages/HomePage';
import { AppShell } from './AppShell';
import { PublicOnly, RequireSession } from './guards';

const Signin = lazy(() => import('../pages/Signin'));
const Signup = lazy(() => import('../pages/Signup'));
const Recover = lazy(() => import('../pages/Recover'));
const Terms = lazy(() => import('../pages/Terms'));
const Privacy = lazy(() => import('../pages/Privacy'));
const Contact = lazy(() => import('../pages/Contact'));
const ShareLanding = lazy(() => import('../pages/ShareLanding'));
const Dashboard = lazy(() => import('../pages/Dashboard'));
const EncryptedChat = lazy(() => import('../pages/EncryptedChat'));
const SharedWithMe = lazy(() => import('../pages/SharedWithMe'));
const MyShares = lazy(() => import('../pages/MyShares'));
const ChatPanel = lazy(() => import('../pages/ChatPanel'));
const ImageStudio = lazy(() => import('../pages/ImageStudio'));
const DocumentStudio = lazy(() => import('../pages/DocumentStudio'));
const DeleteAccount = lazy(() => import('../pages/DeleteAccount'));
const ExportData = lazy(() => import('../pages/ExportData'));

type Guard = (props: { children: JSX.Element }) => JSX.Element;

const guarded = (Guard: Guard, Page: Component) => () => (
  <Guard>
    <Page />
  </Guard>
);

export const ROUTES: ReadonlyArray<{ path: string; component: Component }> = [
  { path: '/', component: guarded(PublicOnly, HomePage) },
  { path: '/signin', component: guarded(PublicOnly, Signin) },
  { path: '/signup', component: guarded(PublicOnly, Signup) },
  { path: '/recover', component: guarded(PublicOnly, Recover) },
  { path: '/terms', component: Terms },
  { path: '/privacy', component: Privacy },
  { path: '/contact', component: Contact },
  { path: '/s/:id', component: ShareLanding },
  { path: '/dashboard', component: guarded(RequireSession, Dashboard) },
  { path: '/chat', component: guarded(RequireSession, EncryptedChat) },
  { path: '/shared-with-me', component: guarded(RequireSession, SharedWithMe) },
  { path: '/my-shares', component: guarded(RequireSession, MyShares) },
  { path: '/ai/chat', component: guarded(RequireSession, ChatPanel) },
  { path: '/ai/image', component: guarded(RequireSession, ImageStudio) },
  { path: '/ai/document', component: guarded(RequireSession, DocumentStudio) },
  { path: '/account/delete', component: guarded(RequireSession, DeleteAccount) },
  { path: '/account/export', component: guarded(RequireSession, ExportData) },
  // No guard: an unknown path shows the landing page, signed in or not.
  { path: '*404', component: HomePage },
];

export function AppRouter() {
  return (
    <Router root={AppShell}>
      {/* eslint-disable-next-line solid/prefer-for -- route definitions the router reads once, not DOM */}
      {ROUTES.map((route) => (
        <Route path={route.path} component={route.component} />
      ))}
    </Router>
  );
}
