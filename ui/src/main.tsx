import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { hasShellBridge } from './bridge/shell';
import { installPreview } from './preview';
import './styles.css';

// In a plain browser the page answers its own commands.
if (!hasShellBridge()) installPreview();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
