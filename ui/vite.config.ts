import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The platform code goes into chunks of its own: the component library, our
// bridge to the shell, the virtual-list library and the icon set. The page's
// own script and the style sheet are the rest. A group also takes the modules
// its members import, so the component library (which the others import)
// must be claimed first.
const platformChunks = [
  { name: 'react', test: /[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/, priority: 40 },
  { name: 'virtual', test: /[\\/]node_modules[\\/]@tanstack[\\/]/, priority: 30 },
  { name: 'icons', test: /[\\/]node_modules[\\/]lucide-react[\\/]/, priority: 20 },
  { name: 'bridge', test: /[\\/]src[\\/]bridge[\\/]/, priority: 10 },
];

export default defineConfig({
  base: './',
  plugins: [react(), tailwindcss()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        codeSplitting: { groups: platformChunks },
      },
    },
  },
  server: {
    host: '127.0.0.1',
    port: 5180,
    strictPort: true,
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
  },
});
